#include "service/host/startup.h"

int main(int argc, char** argv) {
    return quilmark::RunService(argc, argv);
}
