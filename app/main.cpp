#include "app/app.hpp"

int main(int argc, char** argv) { return parlevo::run(argc, argv); }
