# The in-session commands: voice relay and text, channel and player commands,
# kicks and bans, external commands. Included at the end of this folder's
# CMakeLists.txt, so that they belong to vx_session.
target_sources(vx_session PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kicks_bans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/external_commands.cpp
)

vx_unit_tests(vx_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
  LIBS vx_session)
