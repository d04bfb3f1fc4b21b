// corvinetta-capture: the capture without a window, for services and scripts.
#include "headless/Command.h"
#include "headless/Options.h"

int main(int argc, char** argv) {
    CMessages messages;
    return RunCommand(argc, argv, messages);
}
