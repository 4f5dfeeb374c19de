#ifndef RAZOZO_TEMPLATE_RAZOZOTEMPLATERUN_H
#define RAZOZO_TEMPLATE_RAZOZOTEMPLATERUN_H

// razozo-template: reads the images, builds the template and writes
// PREFIX_template.nii.gz and, for the NN-th image (from 01, two digits or
// more), PREFIX_NN.AFF (template world -> the image's world) and
// PREFIX_NN.nii.gz (the image resampled once into the template's grid).
// Answers the process status: 0, or 255 after an error line.
int RunTemplate(int argc, char** argv);

#endif
