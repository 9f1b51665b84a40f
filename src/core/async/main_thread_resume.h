#pragma once
// Resuming a coroutine on the main thread, from its event loop, whatever thread asks: a USB
// transfer's completion on libusb's thread, a worker thread's result. Such resumptions are
// counted from the moment the work starts; when the event loop has ended with some of them
// still to come (the program ends while a transfer is being cancelled, or a device closed on
// a worker), finishResumptions() runs them, so that their coroutines end and free what they
// hold.

#include <chrono>
#include <coroutine>

namespace vexmira::async {

// Any thread: work has started elsewhere that will end in resumeExpected().
void expectResumption();

// Any thread: the work announced by expectResumption() is done; `h` resumes on the main
// thread from its event loop (on the calling thread when there is no application object).
void resumeExpected(std::coroutine_handle<> h);

// Main thread, once the event loop has ended: runs the resumptions posted so far and those
// still expected as they arrive, for at most `limit`, and the event loop's other posted calls
// with them. False when some did not arrive in time.
bool finishResumptions(std::chrono::milliseconds limit);

} // namespace vexmira::async
