# The usage log: loading and saving a year of month files, and the queries.
find_package(nlohmann_json REQUIRED)
purlow_bench(usage_bench SOURCES usage_bench.cpp LIBS purlow_live nlohmann_json::nlohmann_json)

# Not a benchmark: writes the busy year into a HOME, for measuring the whole app on it.
add_executable(year_files year_files.cpp)
target_link_libraries(year_files PRIVATE purlow_usage nlohmann_json::nlohmann_json)

# Not a benchmark: a window and a one-second counter read, the floor the app's idle figures are read against.
add_executable(idle_floor idle_floor.cpp)
target_link_libraries(idle_floor PRIVATE Qt6::Gui)
