# The version of Vintrel, kept here alone: the help text, the X-Mailer header
# line, the man page and the package names all take it from this line.
set(vintrel_version 1.0.1)
