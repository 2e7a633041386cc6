// Basic: runtime building blocks for multithreaded code (namespace ZK_LIB).
// Include this header, link libBasic (pkg-config: basic).
#pragma once

#include "BasicDefs.h"
#include "Interlocked.h"
#include "OSThread.h"
#include "OSEvent.h"
#include "CriticalSection.h"
#include "Mutex.h"
#include "ReadWriteMutex.h"
#include "AtomicCount.h"
#include "AutoBuffer.h"
#include "BitStatistics.h"
#include "ParaTimer.h"
