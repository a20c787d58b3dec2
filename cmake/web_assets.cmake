# Embeds the built pages (web/dist) in the executable: every file Brotli-compressed at build time (quality 11,
# 22-bit window) into a generated source with a compile-time perfect-hash table and the policy hashes of the
# module scripts. Until the pages have been built, a small placeholder page stands in so everything builds.

set(VELKAR_WEB_DIST ${PROJECT_SOURCE_DIR}/web/dist)
set(VELKAR_WEB_PLACEHOLDER ${PROJECT_SOURCE_DIR}/cmake/placeholder_dist)

function(velkar_attach_web_assets target)
  find_program(VELKAR_BROTLI brotli REQUIRED)
  # Globbed even while it is missing, so that its appearance re-runs the configuration.
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${VELKAR_WEB_DIST}/*)
  if(EXISTS ${VELKAR_WEB_DIST}/index.html)
    set(dist ${VELKAR_WEB_DIST})
  else()
    set(dist ${VELKAR_WEB_PLACEHOLDER})
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${VELKAR_WEB_PLACEHOLDER}/*)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT=${out} -DBROTLI=${VELKAR_BROTLI}
            -DWORK=${CMAKE_BINARY_DIR}/generated/web_br -P ${PROJECT_SOURCE_DIR}/cmake/embed_web_assets.cmake
    DEPENDS ${dist_files} ${PROJECT_SOURCE_DIR}/cmake/embed_web_assets.cmake
    COMMENT "Embedding the pages from ${dist}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
