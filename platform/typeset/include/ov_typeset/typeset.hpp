#pragma once
// Umbrella header of the typesetting engine.
#include "ov_typeset/diagnostic.hpp"
#include "ov_typeset/document.hpp"
#include "ov_typeset/engine.hpp"
#include "ov_typeset/font.hpp"
#include "ov_typeset/world.hpp"
