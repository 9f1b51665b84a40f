#include "adb/usb/usb_logging.h"

Q_LOGGING_CATEGORY(lcUsb, "vexmira.adb.usb")
