# The registered defaults of the application bundle: AppDefaults.plist with the update signing key
# a release ships (base64 Ed25519 public key, 32 bytes). Without one the application checks for no
# update and fetches nothing.
#
# The build includes this file; it also runs as a script, as the tests run it on a staged bundle:
#   cmake -DVELMORA_UPDATE_PUBLIC_KEY=<key> -DAPP_DEFAULTS_SOURCE=<plist> -DAPP_DEFAULTS_OUTPUT=<plist>
#         -P AppDefaults.cmake

# Stops with the reason unless `key` is empty or the base64 text of 32 bytes: 44 characters, the
# last "=", the 43rd one whose two unused bits are zero (as the signature library requires). The
# length is counted apart: CMake's regular expressions have no counted repetition.
function(velmora_check_update_public_key key)
  if(key STREQUAL "")
    return()
  endif()
  string(LENGTH "${key}" _length)
  if(NOT _length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "VELMORA_UPDATE_PUBLIC_KEY is not a base64 Ed25519 public key (44 characters ending in \"=\")")
  endif()
endfunction()

# Writes `source` to `output` with `key` as its "update public key" (written only when it changes).
function(velmora_write_app_defaults source output key)
  velmora_check_update_public_key("${key}")
  file(READ "${source}" _defaults)
  set(_no_key "<key>update public key</key>\n\t<string></string>")
  string(FIND "${_defaults}" "${_no_key}" _key_at)
  if(_key_at LESS 0)
    message(FATAL_ERROR "AppDefaults.plist holds no empty \"update public key\" entry to set")
  endif()
  string(REPLACE "${_no_key}" "<key>update public key</key>\n\t<string>${key}</string>" _defaults "${_defaults}")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${_defaults}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmora_write_app_defaults("${APP_DEFAULTS_SOURCE}" "${APP_DEFAULTS_OUTPUT}" "${VELMORA_UPDATE_PUBLIC_KEY}")
endif()
