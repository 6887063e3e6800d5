# The running voice sessions: virtual server object and list, session loop,
# login handshake and the shared notifications. Included at the end of this
# folder's CMakeLists.txt, so that the model and the sessions are one library.
target_sources(vx_session PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_admin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_listener.cpp
)

vx_unit_tests(vx_sessions_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/login_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifications_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_admin_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_object_test.cpp
  LIBS vx_session vx_storage vx_test_support)
