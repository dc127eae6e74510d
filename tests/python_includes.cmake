# Fails when a file in python/ includes a storage header other than
# storage/api.hpp, or any wt/ header: the Python layer sees the storage only
# through its public interface. Run as
#   cmake -DSOURCE_DIR=<checkout> -P python_includes.cmake
file(GLOB_RECURSE sources "${SOURCE_DIR}/python/*")
set(offences "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](storage|wt)/")
  foreach(include IN LISTS includes)
    if(NOT include MATCHES "[\"<]storage/api\\.hpp[\">]")
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(APPEND offences "  ${name}: ${include}\n")
    endif()
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "python/ may include only storage/api.hpp from storage/ and nothing "
                      "from wt/:\n${offences}")
endif()
