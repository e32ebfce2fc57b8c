#pragma once

#include <QString>

// The patient record of the EDF writer and reader. The writer numbers the sex
// 0 female, 1 male; the reader fills 0 for male and 1 otherwise.
struct PatientInfo {
    int sex = 0;
    int birthYear = 0;
    int birthMonth = 0;
    int birthDay = 0;
    QString name;
    QString equipment;
    QString code;
    QString additional;
};
