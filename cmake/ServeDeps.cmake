# The libraries of `mirvalectl serve`: OpenSSL (TLS), libyaml (the web
# configuration) and libxcrypt (bcrypt passwords), gathered in the interface
# target mirvale_serve_deps.

add_library(mirvale_serve_deps INTERFACE)

if(WIN32)
  # ---- Windows: static libraries cross-built from Debian's sources by
  # tools/win-toolchain/prepare-extra (the toolchain file names the prefix and
  # asks FindOpenSSL for the static libraries; it adds ws2_32 and crypt32).
  find_package(OpenSSL 3.0 REQUIRED)
  find_path(MIRVALE_YAML_INCLUDE_DIR yaml.h REQUIRED)
  find_library(MIRVALE_YAML_LIBRARY NAMES libyaml.a yaml REQUIRED)
  find_path(MIRVALE_CRYPT_INCLUDE_DIR crypt.h REQUIRED)
  find_library(MIRVALE_CRYPT_LIBRARY NAMES libcrypt.a crypt REQUIRED)
  target_include_directories(mirvale_serve_deps INTERFACE
    ${MIRVALE_YAML_INCLUDE_DIR} ${MIRVALE_CRYPT_INCLUDE_DIR})
  # yaml.h declares its functions dllimport unless told the library is static.
  target_compile_definitions(mirvale_serve_deps INTERFACE YAML_DECLARE_STATIC)
  # libcrypto also wants CryptGenRandom and its event log (advapi32) and
  # MessageBoxW (user32).
  target_link_libraries(mirvale_serve_deps INTERFACE OpenSSL::SSL OpenSSL::Crypto
    ${MIRVALE_YAML_LIBRARY} ${MIRVALE_CRYPT_LIBRARY} ws2_32 crypt32 advapi32 user32)
else()
  # ---- Linux: Debian's libssl-dev, libyaml-dev and libcrypt-dev.
endif()
