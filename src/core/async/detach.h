#pragma once
// Starting a coroutine that nobody awaits.

#include <QCoro/QCoroTask>

namespace vexmira::async {

// Runs `task` to its end without an awaiter. A failure that escapes it is logged (category
// "vexmira.async", naming `where`, a string literal) instead of vanishing with the task.
// The task must not hold a raw `this` across a suspension: it holds what it needs (a run
// object, shared state), see README.md. Main thread only.
void detach(QCoro::Task<void> task, const char *where);

} // namespace vexmira::async
