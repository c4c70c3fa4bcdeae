/*
 * Joins the two format numbers at startup, giving "1.0".
 */
#include "global.h"

const std::string PROGR_VERSION = std::to_string(progrVersion) + "." + std::to_string(progrSubversion);
