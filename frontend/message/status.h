#ifndef FRONTEND_MESSAGE_STATUS_H
#define FRONTEND_MESSAGE_STATUS_H

// What taking in and composing a message returns beside 0. Each failure
// has printed its line (unless quiet) by the time it comes back, and
// nothing has been sent.
constexpr int message_temp_file_failed = 1;  // console input not copied
constexpr int message_cannot_open = 2;       // a file cannot be opened
constexpr int message_not_disk_file = 3;     // a file is no disk file
// A file could not be read whole, a buffer could not be had, or a plain
// body cannot go as it is (a zero byte, a long line under -penguin).
constexpr int message_read_failed = 4;
constexpr int message_header_too_long = 5;  // a header line or block

#endif  // FRONTEND_MESSAGE_STATUS_H
