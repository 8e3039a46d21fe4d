// placeholder replaced shortly
