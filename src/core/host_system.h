#pragma once

namespace vexmira {

// The desktop system the program is built for, where the same failure calls for different
// advice (USB access, drivers). Code that words such advice takes the system as a parameter
// defaulting to this one, so each system's wording can be checked on any of them.
enum class HostSystem { Linux, Windows };

#ifdef _WIN32
inline constexpr HostSystem ThisHostSystem = HostSystem::Windows;
#else
inline constexpr HostSystem ThisHostSystem = HostSystem::Linux;
#endif

} // namespace vexmira
