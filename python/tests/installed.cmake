# Installs the python component into a scratch prefix and runs the module's
# tests on the installed package, which finds the library copy beside itself
# (from the prefix: `python3 -m` puts the working folder first on sys.path).
# -DBUILD=<build tree> -DPREFIX=<scratch prefix> -DSITE=<site folder under the prefix>
# -DPYTHON=<interpreter> -DTESTS=<folder of the tests>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" --component python
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(ENV{PYTHONPATH} "${PREFIX}/${SITE}")
set(ENV{BRENVIK_LIBRARY} "")
execute_process(COMMAND "${PYTHON}" -c "import brenvik._library as l, os; print(l.path); \
assert os.path.dirname(l.path) == os.path.dirname(l.__file__), l.path"
  WORKING_DIRECTORY "${PREFIX}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PYTHON}" -m pytest -q -p no:cacheprovider "${TESTS}/test_module.py"
  WORKING_DIRECTORY "${PREFIX}" COMMAND_ERROR_IS_FATAL ANY)
