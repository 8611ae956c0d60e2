// Placeholder translation unit for targets built only from objects and archives.
