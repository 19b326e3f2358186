# updater_layer(TARGET FOLDER [LOWER...]): the static library of one of the updater's folders,
# standing on the libraries LOWER (and, through them, on what they stand on).
#
# Each library offers only its own folder, through an include root that holds nothing but a link
# named after the folder: a source includes "folder/name.h" of its own folder and of the floors
# below it, and an include of a folder above it or beside it does not build.
function(updater_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${root})
  target_compile_options(${target} PRIVATE ${SHIPPED_COMPILE_OPTIONS})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()
