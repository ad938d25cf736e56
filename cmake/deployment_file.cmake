# Shared by the build steps that read a deployment file (models, device frames, updates): the
# file's text and its "host", a plain host name with an optional :port (no scheme, path, user or
# query). Each step defines deployment_fail(message) before including this file.
function(read_deployment_host out_text out_host)
  file(READ "${DEPLOYMENT}" text)
  string(JSON host ERROR_VARIABLE error GET "${text}" host)
  if(error)
    deployment_fail("no \"host\": ${error}")
  endif()
  if(NOT host MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
    deployment_fail("\"host\" must be a plain host name with an optional :port, not \"${host}\"")
  endif()
  set(${out_text} "${text}" PARENT_SCOPE)
  set(${out_host} "${host}" PARENT_SCOPE)
endfunction()
