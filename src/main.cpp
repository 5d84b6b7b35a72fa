#include "startup.h"

int main(int argc, char** argv) { return qm::startup::main_routine(argc, argv); }
