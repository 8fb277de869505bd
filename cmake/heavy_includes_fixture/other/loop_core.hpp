#pragma once
// Same file name as the private header, different folder: its includers are its own business.
