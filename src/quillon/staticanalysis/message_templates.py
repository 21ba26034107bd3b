"""Stand-in for the outside message-code list.

Every module-level name that does not begin with "__" is a message code that
an analysis may report; its value is the human-readable text of the finding,
a ``str.format`` template over the finding's argument mapping (a key the
finding lacks renders as "?").  The lint engine reads only the names.
"""

# Syntax error (reported by the engine's linter).
E0001 = "The module does not parse: it has a syntax error."

# Model fields.
C2000 = "{name}: a nullable string field stores two kinds of empty; use blank=True and default=''."
C2001 = "The model declares {count} fields; consider splitting it."
C2002 = "{name}: {option}={value!r} repeats the field's default and can go."
C2003 = "{name}: a nullable field should also be blank=True, so that forms accept an empty value."
C2004 = "{name}: {option} is enforced only by model validation, not by the database."
C2005 = "{name}: a ForeignKey without related_name gets Django's generated reverse name."
C2006 = "{name}: max_length={value} is large for a CharField; a TextField fits better."
C2008 = "{name}: NullBooleanField is deprecated; use BooleanField(null=True)."
C2011 = "{name}: a primary key is always unique; unique=False is misleading."

# Model layout.
C3000 = "The module defines {count} models; keep it under {maximum} by splitting the application."
C3002 = "{before} should come before {after} in the model."
C3003 = "{count} models share the prefix {prefix!r}; consider an application of their own."

# Deployment settings.
C4007 = "MIDDLEWARE lacks django.middleware.security.SecurityMiddleware."
C4008 = "MIDDLEWARE lacks django.middleware.clickjacking.XFrameOptionsMiddleware."
C4009 = "MIDDLEWARE lacks django.middleware.csrf.CsrfViewMiddleware."
C4010 = "SECURE_HSTS_SECONDS is not set: browsers are not told to use HTTPS only."
C4011 = "SECURE_HSTS_INCLUDE_SUBDOMAINS is not set to True."
C4012 = "SECURE_CONTENT_TYPE_NOSNIFF is not set to True."
C4013 = "SECURE_SSL_REDIRECT is not set to True: plain HTTP requests are served."
C4014 = "SESSION_COOKIE_SECURE is not set to True: the session cookie travels over plain HTTP."
C4015 = "SESSION_COOKIE_HTTPONLY is False: scripts can read the session cookie."
C4016 = "CSRF_COOKIE_SECURE is not set to True: the CSRF cookie travels over plain HTTP."
C4017 = "SECURE_HSTS_PRELOAD is not set to True."

# Admin placement.
C5000 = "{name} is a model admin outside the application's admin module."

# URL configuration.
C6001 = "The URL name {name!r} is used by another pattern with the same converters."
C6002 = "reverse_lazy{signature} is evaluated at call time here; reverse serves."

# Templates.
C7000 = "A hard-coded site path in a link; use the url template tag."
C7001 = "The hard-coded static path {path!r}; use the static template tag."

# Migrations.
C8000 = "The migration uses the model {name} from an imported module; use apps.get_model."
C8001 = "RunPython({forwards_name}) has no reverse code; the migration cannot be unapplied."

# Query sets.
C9000 = "len() on a query set loads every row; use count()."
C9001 = "{me}.{related_name}.{pk_attribute} loads the related object; use {me}.{related_name}_id."
C9002 = "{queryset}: count() where exists() serves."
C9003 = "{queryset}: the truth of a query set loads every row; use exists()."
