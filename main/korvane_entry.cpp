#include "main/front_end.h"

int main(int argc, char** argv) { return korvane::front_end_main(argc, argv); }
