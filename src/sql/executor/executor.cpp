#include "sql/executor/executor.h"
