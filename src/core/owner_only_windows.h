#pragma once

#include <QString>

namespace vexmira {

// Windows' form of mode 0600/0700: `path` (a file or a folder) gets a protected access list
// that grants full control to the current user alone, with nothing inherited from above; a
// folder's list is inherited by everything created in it (SQLite's journals included).
// Returns false, leaving the access as it was, when the system refuses.
bool restrictToOwner(const QString &path);

} // namespace vexmira
