# Modules in dependency order (a module links only the ones above it). Each
# module links exactly what its files include: the modules of src/ and the
# libraries whose headers it uses.
drel_module(logging DEPS drel_util Threads::Threads)
drel_module(config DEPS drel_util Threads::Threads)
drel_module(cli DEPS drel_util)
drel_module(output DEPS drel_util PkgConfig::UTF8PROC)
drel_module(plugin DEPS drel_util drel_cli drel_output)
drel_module(api DEPS drel_util)
drel_module(kube DEPS drel_util drel_logging drel_api drel_curl Threads::Threads)
drel_module(schema DEPS drel_util PkgConfig::RE2)
drel_module(addons DEPS drel_util drel_logging drel_api drel_kube drel_schema)
drel_module(facade DEPS drel_util drel_logging drel_config drel_api drel_kube drel_addons)
drel_module(commands DEPS drel_util drel_cli drel_plugin drel_output drel_config drel_api drel_kube
  drel_addons drel_facade Threads::Threads)

foreach(m logging config cli output plugin api kube schema addons facade commands)
  drel_unit_tests(${m})
endforeach()

add_executable(tarn-addon ${CMAKE_SOURCE_DIR}/src/commands/main.cpp)
target_compile_options(tarn-addon PRIVATE ${DREL_WARNINGS} ${DREL_UNFUZZED_OPTIONS})
drel_pch(tarn-addon lib)
target_link_libraries(tarn-addon PRIVATE drel_commands)
drel_link_static(tarn-addon)
