# Makes the Debian package of the build with cpack, checks its name and
# version, unpacks it into a folder with dpkg-deb and builds the consumer
# project against what it holds.
include(${CMAKE_CURRENT_LIST_DIR}/consume.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

run(cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
file(GLOB packages ${WORK_DIR}/cpack/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${packages}")
endif()
run(dpkg-deb --field ${packages} Package Version)
if(NOT output STREQUAL "Package: tarnwell\nVersion: ${VERSION}\n")
  message(FATAL_ERROR "the package says:\n${output}and the build ${VERSION}")
endif()

set(root ${WORK_DIR}/root)
run(dpkg-deb -x ${packages} ${root})
check_documents(${root}/usr)
consume_installed(${root}/usr ${CONSUMER_DIR} ${WORK_DIR}/consumer)
message(STATUS "the unpacked package serves both kinds of consumer")
