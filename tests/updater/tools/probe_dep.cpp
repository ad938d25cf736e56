// A shared library that no system has: the missing-library test's dependency.
extern "C" int morvane_probe_dep_value() { return 7; }
