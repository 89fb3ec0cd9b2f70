#include "commands/root.h"

int main(int argc, char** argv) { return drel::commands::Main(argc, argv); }
