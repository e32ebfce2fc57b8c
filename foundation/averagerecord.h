#pragma once

// One running average of the console: how many values it has taken (at most
// window), their average and the window of the latest call.
struct AverageRecord
{
    int count = 0;
    double average = 0.0;
    int window = 1;
};
