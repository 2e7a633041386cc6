// Bastra: the base layer of the decode library, namespace CORE.
// One include gives every piece: threads, runnables, events, mutexes and their
// scoped guard, time stamps, calendar time and time spans, INI reading, and the
// string value CData.
#pragma once

#include "bastra/CData.h"
#include "bastra/DateTime.h"
#include "bastra/Event.h"
#include "bastra/Inifile.h"
#include "bastra/Mutex.h"
#include "bastra/Runnable.h"
#include "bastra/Thread.h"
#include "bastra/Timespan.h"
#include "bastra/Timestamp.h"
