# Installs the build into a scratch prefix, builds the consumer project
# against the installed files only, and runs its programs.
include(${CMAKE_CURRENT_LIST_DIR}/consume.cmake)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_documents(${prefix})
consume_installed(${prefix} ${CONSUMER_DIR} ${WORK_DIR}/consumer)
message(STATUS "the installed library serves both kinds of consumer")
