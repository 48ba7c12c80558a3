# ZEVDI_CODEC_HAS_INTERLEAVER: whether the codec's sources define its
# interleaver yet; until they do, what calls it cannot link.
set(ZEVDI_CODEC_HAS_INTERLEAVER OFF)
file(GLOB codec_sources ${PROJECT_SOURCE_DIR}/codec/*.cpp)
foreach(source ${codec_sources})
  file(STRINGS ${source} definition REGEX "Status zevcInterleaverCreate_8u\\(")
  if(definition)
    set(ZEVDI_CODEC_HAS_INTERLEAVER ON)
  endif()
endforeach()
