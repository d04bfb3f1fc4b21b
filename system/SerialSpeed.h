#pragma once
// Line speeds outside the B* table, set and read through termios2 (BOTHER). This sits in a
// file of its own because the kernel's termios2 header clashes with the C library's
// <termios.h>. Built without termios2, only the B* rates exist.
//
// Return codes: 1 on success, 0 on failure with errno set (ENOTSUP without termios2).

#include <cstdint>

// Whether this build can set any rate.
bool CustomLineSpeedSupported();
// Sets the input and output speed of the open terminal to rate; everything else stays.
int SetCustomLineSpeed(int fd, uint32_t rate);
// The output speed the terminal reports, in bits per second, whatever the rate.
int ReadLineSpeed(int fd, uint32_t& rate);
