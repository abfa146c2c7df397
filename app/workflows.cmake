# Modules that the workflows share (the *Workflow.cpp files are picked up by this folder's CMakeLists):
# reaching and describing one controller, and the backup files with their generations and checks.
target_sources(torvi_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ControllerInfo.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/BackupFiles.cpp)
