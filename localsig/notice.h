// LocalNotice: the console line of a long administrative run (a user
// walked, a group begun, a profile written) that is news, not an error.
//
// It is shown as a level-1 LogLine is (always, "Dori Varazeded: " and the
// text on the server console, a log document with the database switch on,
// standard output before the add-in has initialised) but it is not mailed
// to the administrators: a walk over ten thousand users says something
// about each, and every level-1 line is an error mail of its own. Failures
// keep going through LogLine(1, ...), which mails them.
//
// Format and arguments as for printf, native (UTF-8). Never throws.
#pragma once

namespace zodo {

void LocalNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zodo
