/*
 * Hands the command line to CCaptureApp::Run and returns its exit code.
 */
#include "app/CaptureApp.h"

int main(int argc, char** argv) {
    CCaptureApp application;
    return application.Run(argc, argv);
}
