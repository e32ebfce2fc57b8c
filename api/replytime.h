#pragma once

#include <QString>

// The "time" of a reply: the current local time as "yyyy.MM.dd-hh.mm.ss.zzz".
// The local date and time are looked up once per second and the milliseconds
// appended: the lookup re-reads the time-zone file, a system call that would
// otherwise cost every request. Main thread (one cache per thread).
QString replyTime();
