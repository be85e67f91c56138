#pragma once

// Wall clock and sleep for the stream test. Linked separately so that unit tests can put a
// simulated clock in their place.
namespace platform {

// Local date and time as days since 1899-12-30 00:00, with the time of day as the fraction.
double Now();

// Blocks the calling thread for the given number of milliseconds.
void Sleep(int milliseconds);

} // namespace platform
