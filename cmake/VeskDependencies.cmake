# Every third-party library the SDK uses, found once for the whole tree.
# scripts/setup installs them on Debian 12.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS system program_options)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
if(VESK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VESK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Boost.Asio / Beast for every target that includes them, with their non-template parts compiled
# once (separate compilation) rather than in each including file.
add_library(vesk_asio ${CMAKE_CURRENT_LIST_DIR}/boost_impl.cc)
target_link_libraries(vesk_asio PUBLIC Boost::headers Boost::system Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(vesk_asio PUBLIC
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)

# Dense linear algebra: CBLAS and LAPACKE over OpenBLAS.
add_library(vesk_linalg INTERFACE)
target_link_libraries(vesk_linalg INTERFACE PkgConfig::LAPACKE PkgConfig::OPENBLAS)

# Images: decoders of PNG (libpng), JPEG (libjpeg-turbo's TurboJPEG) and GIF (giflib), and Cairo's
# image surfaces for drawing and writing PNG.
add_library(vesk_imaging INTERFACE)
target_link_libraries(vesk_imaging INTERFACE PNG::PNG GIF::GIF PkgConfig::CAIRO PkgConfig::TURBOJPEG)
