# cmake -DBUILD_DIR=<build tree> -DPROBES=<target;...> -P check_layers.cmake
# Builds each probe target, which includes a header of a higher layer, and passes only when
# every one of them fails for want of that header.
foreach(probe IN LISTS PROBES)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(FATAL_ERROR "${probe}: an include from a higher layer built")
  endif()
  if(NOT output MATCHES "fatal error: [a-z]+/[a-z_]+\\.hpp: No such file or directory")
    message(FATAL_ERROR "${probe}: failed for another reason than the missing header:\n${output}")
  endif()
  message(STATUS "${probe}: refused as it should be")
endforeach()
