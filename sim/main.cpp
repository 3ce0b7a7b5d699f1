// quil-sim: a virtual QUIL reader on a pseudo-terminal (see sim_main.cpp for its options).
#include "sim/sim_main.h"

int main(int argc, char** argv) { return quil::sim::SimMain(argc, argv); }
