// A program that needs libmorvane_probe_dep.so.1, found through RPATH $ORIGIN/../lib only.
extern "C" int morvane_probe_dep_value();
int main() { return morvane_probe_dep_value() == 7 ? 0 : 1; }
