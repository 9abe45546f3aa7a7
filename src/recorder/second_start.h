#pragma once

// A start that found another instance running asks it to show its window.
enum class SecondStart
{
    Answered,      // the running instance brought its window back
    Unreachable,   // nobody listened within the time allowed (still starting, or ending)
    NoAnswer,      // connected, but no reply came within the time allowed
    ChannelFailed, // the running instance said its channel could not listen
};

// Connects to the running instance's server, retrying for up to `connectMs` while it is not
// listening yet, sends "active window" and waits up to `replyMs` for its reply.
SecondStart askRunningInstance(int connectMs = 5000, int replyMs = 5000);
