# The publisher a downloaded client must be signed by. A maker's release build
# names its public key; any other build makes a key pair of its own in the
# build folder, so that it can sign its own test releases and nothing else
# can. The private key never enters the source tree or the program.
#
# meridax_trusted_publisher_key(TARGET) compiles the public half into TARGET,
# from trusted_publisher_key.cpp.in beside the calling CMakeLists.txt.
function(meridax_trusted_publisher_key target)
  set(MERIDAX_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
      "PEM file with the Ed25519 public key that signs client releases (empty: a key pair for this build folder)")
  find_program(MERIDAX_OPENSSL_COMMAND openssl REQUIRED)

  set(build_signing_key "")
  if(MERIDAX_UPDATE_PUBLIC_KEY)
    set(trusted_key_origin "${MERIDAX_UPDATE_PUBLIC_KEY}")
    set(read_as_public -pubin)
  else()
    if(CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
      message(FATAL_ERROR "Configure in a build folder of its own: its release-signing key must not land in the source tree")
    endif()
    set(key_dir "${CMAKE_BINARY_DIR}/keys")
    set(build_signing_key "${key_dir}/update-signing.pem")
    file(MAKE_DIRECTORY "${key_dir}")
    file(CHMOD "${key_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    if(NOT EXISTS "${build_signing_key}")
      execute_process(COMMAND "${MERIDAX_OPENSSL_COMMAND}" genpkey -algorithm ed25519 -out "${build_signing_key}"
                      RESULT_VARIABLE failed ERROR_VARIABLE openssl_error)
      if(failed)
        message(FATAL_ERROR "Cannot make the build's release-signing key: ${openssl_error}")
      endif()
    endif()
    file(CHMOD "${build_signing_key}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    set(trusted_key_origin "${build_signing_key}")
    set(read_as_public "")
  endif()

  # Only the public half is embedded, normalised by openssl; a private key given
  # as MERIDAX_UPDATE_PUBLIC_KEY is refused here rather than built into the
  # program.
  execute_process(COMMAND "${MERIDAX_OPENSSL_COMMAND}" pkey ${read_as_public} -in "${trusted_key_origin}" -pubout
                  OUTPUT_VARIABLE MERIDAX_TRUSTED_PEM RESULT_VARIABLE failed ERROR_VARIABLE openssl_error)
  if(failed)
    message(FATAL_ERROR "${trusted_key_origin} is not a PEM public key: ${openssl_error}")
  endif()
  # Every Ed25519 public key in PEM begins with the same 12 bytes of DER.
  string(REGEX MATCH "^-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA" ed25519_prefix "${MERIDAX_TRUSTED_PEM}")
  if(NOT ed25519_prefix)
    message(FATAL_ERROR "${trusted_key_origin} is not an Ed25519 key")
  endif()
  if(build_signing_key)
    file(WRITE "${key_dir}/update-signing.pub.pem" "${MERIDAX_TRUSTED_PEM}")
  endif()
  set(MERIDAX_TRUSTED_KEY_ORIGIN "${trusted_key_origin}")
  configure_file(trusted_publisher_key.cpp.in "${CMAKE_CURRENT_BINARY_DIR}/trusted_publisher_key.cpp" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/trusted_publisher_key.cpp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${trusted_key_origin}")
  # For the tests that sign releases the program must accept; empty in a build
  # that trusts a maker's key, whose private half is not here.
  set(MERIDAX_BUILD_SIGNING_KEY "${build_signing_key}" CACHE INTERNAL "")
endfunction()
