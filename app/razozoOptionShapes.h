#ifndef RAZOZO_APP_RAZOZOOPTIONSHAPES_H
#define RAZOZO_APP_RAZOZOOPTIONSHAPES_H

// The argument forms of razozo's own options that no other program has:
// each answers how many words after argv[i] (the option's name) belong to
// the option, as the parsers of razozoOptions.cpp read them. The table
// (razozoOptionTable.cpp) names them in its counted entries.

// "-sub fx fy fz [ft]": three words and an optional number.
int SamplingWords(int argc, char** argv, int i);

// "-MIIB code [a b]": a code; code 5 takes two more.
int BinningWords(int argc, char** argv, int i);

// "-pre XY", "-pre 0 FILE", "-pre r|s|t f f f", "-pre cbplus4 st sr",
// "-pre alignz a b c d".
int PreAlignmentWords(int argc, char** argv, int i);

// "-mimg n test1..n ref1..n [w1..n]".
int ImagePairsWords(int argc, char** argv, int i);

// "-phase f [fff][m]".
int PhaseWords(int argc, char** argv, int i);

#endif
