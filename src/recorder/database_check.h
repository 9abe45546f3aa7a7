#pragma once

#include <QString>

// Whether the database file can be read before anything opens it for writing. Empty when it can
// (or when it does not exist yet); otherwise the message for the user: the file, the cause and
// what to do. The file itself is only read.
QString databaseProblem(const QString &path);
