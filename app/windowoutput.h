#pragma once

#include "app/main1.h"

// Makes `form` the main window Form1 and its text box the output log's sink; null for none.
void SetMainWindow(TForm1* form);
