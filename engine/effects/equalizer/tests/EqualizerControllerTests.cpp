#include "Equalizer.h"
