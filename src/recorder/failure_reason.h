#pragma once

#include <QString>

// Messages keep their own text on the first line; what is known of the cause goes on a second.
QString withReason(const QString &text, const QString &reason);

// The cause of a database error in the user's words ("database is locked" and the like), or the
// error's own text when nothing better is known.
QString databaseReason(const QString &error);

// What the start-up says when the cookie pool could not be had: the cause in the user's words and
// what to do (start korvane-service, or check its address). `failure` is the pool's own text,
// which goes to the log.
QString startupFailureReason(const QString &failure, const QString &serviceUrl);
