# The image fixtures library (image_fixtures.cpp), shared by the decoding tests and the fuzz seeds.
find_package(SDL2 REQUIRED CONFIG)
find_package(SDL2_image REQUIRED CONFIG)
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FIXTURE_WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(FIXTURE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(FIXTURE_CODED REQUIRED IMPORTED_TARGET libavif libheif libjxl)
add_library(tolvex_image_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/image_fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coded_image_fixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_fixtures.cpp)
target_include_directories(tolvex_image_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tolvex_image_fixtures PUBLIC SDL2_image::SDL2_image SDL2::SDL2 TIFF::TIFF
  PkgConfig::FIXTURE_WEBP PkgConfig::FIXTURE_TURBOJPEG PkgConfig::FIXTURE_CODED PNG::PNG ZLIB::ZLIB)
tolvex_warnings(tolvex_image_fixtures)

# Photos: turned pictures with EXIF, ICC profiles (made with Little CMS) and XMP, through libpng,
# libjpeg, libwebp's muxer, libtiff and libjxl.
pkg_check_modules(FIXTURE_PHOTO REQUIRED IMPORTED_TARGET lcms2 libjpeg libwebpmux)
add_library(tolvex_photo_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/photo_fixtures.cpp)
target_include_directories(tolvex_photo_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tolvex_photo_fixtures PUBLIC PkgConfig::FIXTURE_PHOTO PkgConfig::FIXTURE_WEBP
  tolvex_image_fixtures TIFF::TIFF PNG::PNG)
tolvex_warnings(tolvex_photo_fixtures)
