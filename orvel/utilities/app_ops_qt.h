#pragma once
// Qt application helpers (Wayland scaling rule, attribute setters, tinted pixmaps).
