# QCoro6::Core and QCoro6::Network over the static compatibility build.
include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Core Network)
get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET QCoro6::Core)
  add_library(QCoro6::Core STATIC IMPORTED)
  set_target_properties(QCoro6::Core PROPERTIES
    IMPORTED_LOCATION "${_qcoro_prefix}/lib/libQCoro6Core.a"
    INTERFACE_INCLUDE_DIRECTORIES
      "${_qcoro_prefix}/include/qcoro6;${_qcoro_prefix}/include/qcoro6/qcoro;${_qcoro_prefix}/include/qcoro6/QCoro"
    INTERFACE_COMPILE_FEATURES cxx_std_20
    INTERFACE_LINK_LIBRARIES Qt6::Core)
  add_library(QCoro6::Network INTERFACE IMPORTED)
  set_target_properties(QCoro6::Network PROPERTIES
    INTERFACE_LINK_LIBRARIES "QCoro6::Core;Qt6::Network")
endif()
set(QCoro6_VERSION 0.8.0)
set(QCoro6_FOUND TRUE)
foreach(_qcoro_component IN LISTS QCoro6_FIND_COMPONENTS)
  set(QCoro6_${_qcoro_component}_FOUND TRUE)
endforeach()
