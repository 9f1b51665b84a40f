#pragma once
// The USB tests use the shared task runner.

#include "support/run_task.h"

namespace vexmira::adb::usb::test {
using vexmira::test::runTask;
constexpr int TaskLimitMs = static_cast<int>(vexmira::test::TaskLimit.count());
}
