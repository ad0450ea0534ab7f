# Holds the direction of the dependencies between the folders: each layer
# includes only what lies below it, and the model includes no Qt.
#   cmake -DROOT=<source dir> -P layout_check.cmake
set(model usage networks firewall live)
set(upper kit pages shell)

# forbid(<folder> <pattern>…): no file under ROOT/<folder> may include a
# header whose quoted or bracketed name starts with one of the patterns.
set(faults "")
function(forbid folder)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      foreach(p ${ARGN})
        if(line MATCHES "include[ \t]*[<\"]${p}")
          list(APPEND faults "${f}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

set(src_folders ${model} ${upper})
list(TRANSFORM src_folders APPEND "/")
set(above_usage networks/ firewall/ live/ ${upper})
list(TRANSFORM upper APPEND "/" OUTPUT_VARIABLE upper_dirs)

foreach(m ${model})
  forbid(src/${m} Q ${upper_dirs})
endforeach()
forbid(src/usage networks/ firewall/ live/)
forbid(src/networks firewall/ live/)
forbid(src/firewall live/)
forbid(src/kit pages/ shell/)
forbid(src/pages shell/)
foreach(lower framework platform link bridge extension)
  forbid(${lower} ${src_folders})
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes against the layers' direction:\n${text}")
endif()
